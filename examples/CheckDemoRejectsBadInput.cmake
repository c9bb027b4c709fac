# Bad command lines and an unwritable report path: each gets exit status 2, a
# message on stderr that names the problem, and no run.
include("${CMAKE_CURRENT_LIST_DIR}/DemoTestSupport.cmake")

# expect_rejected(message-fragment args...)
function(expect_rejected fragment)
    run_demo(${ARGN})
    if(NOT demo_status STREQUAL "2")
        fail("'${ARGN}': expected exit status 2")
    elseif(NOT demo_err MATCHES "^kel-heat-demo: ")
        fail("'${ARGN}': expected a message on stderr")
    else()
        string(FIND "${demo_err}" "${fragment}" at)
        if(at EQUAL -1)
            fail("'${ARGN}': expected '${fragment}' on stderr")
        endif()
    endif()
    if(NOT demo_out STREQUAL "")
        fail("'${ARGN}': expected no output on stdout")
    endif()
    set(kel_failures ${kel_failures} PARENT_SCOPE)
endfunction()

set(missing_dir "${WORK_DIR}/no-such-directory")
file(REMOVE_RECURSE "${missing_dir}")

expect_rejected("unknown option '--bogus'" --bogus)
expect_rejected("option --report needs a value" --grid 32 --report)
expect_rejected("option --grid needs a whole number from 3 to 2048, not 'abc'" --grid abc)
expect_rejected("option --grid needs a whole number from 3 to 2048, not '2049'" --grid 2049)
expect_rejected("option --steps needs a whole number from 1 to 1000000, not '12x'" --steps 12x)
expect_rejected("option --blocks needs a whole number from 1 to 1000, not '-3'" --blocks -3)
expect_rejected("cannot open report file '${missing_dir}/r.kelreport.txt' for appending"
    --grid 8 --steps 1 --report "${missing_dir}/r.kelreport.txt")
if(EXISTS "${missing_dir}")
    fail("the demo created a directory for the report")
endif()

finish()
