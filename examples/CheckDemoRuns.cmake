# Successful runs on a small plate: --help, a timed run into a fresh report
# file, a second run timed through the environment variable that appends a
# second report, an untimed run that leaves the file alone, and a run that
# reports to the default file. The demo prints exactly the report it appended.
include("${CMAKE_CURRENT_LIST_DIR}/DemoTestSupport.cmake")

set(small --grid 32 --steps 50 --blocks 5)
set(report "${WORK_DIR}/runs.kelreport.txt")
set(header "kel-heat-demo 32x32, 50 steps    ")
file(REMOVE "${report}")
unset(ENV{KEL_ENABLE_TIMING_ANALYSIS})

run_demo(--help)
if(NOT demo_status STREQUAL "0" OR NOT demo_out MATCHES "^Usage: kel-heat-demo ")
    fail("--help: expected usage on stdout and exit status 0")
endif()

# expect_appended(before): the run succeeded, and its stdout holds exactly the
# one report the file gained since `before` (its whole text then).
function(expect_appended before)
    read_text("${report}" after)
    string(LENGTH "${before}" offset)
    string(SUBSTRING "${after}" ${offset} -1 added)
    string(FIND "${after}" "${before}" at)
    string(FIND "${demo_out}" "${added}" printed)
    string(REGEX MATCHALL "${header}" headers "${demo_out}")
    list(LENGTH headers header_count)
    if(NOT demo_status STREQUAL "0")
        fail("expected exit status 0")
    elseif(NOT at EQUAL 0)
        fail("the earlier content of the report file changed")
    elseif(NOT added MATCHES "^${header}[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] ")
        fail("expected one appended report headed '${header}<date>', got:\n${added}")
    elseif(printed EQUAL -1 OR NOT header_count EQUAL 1)
        fail("stdout does not hold exactly the appended report:\n${added}")
    elseif(NOT demo_out MATCHES "\nPhases \\(seconds\\): Setup [0-9.]+ Assemble [0-9.]+ Solve [0-9.]+ Output [0-9.]+\n")
        fail("expected the phases' seconds on stdout")
    endif()
    set(kel_failures ${kel_failures} PARENT_SCOPE)
endfunction()

run_demo(--timing ${small} --report "${report}")
expect_appended("")

read_text("${report}" first)
set(ENV{KEL_ENABLE_TIMING_ANALYSIS} 1)
run_demo(${small} --report "${report}")
expect_appended("${first}")
unset(ENV{KEL_ENABLE_TIMING_ANALYSIS})

read_text("${report}" both)
run_demo(${small} --report "${report}")
read_text("${report}" after)
if(NOT demo_status STREQUAL "0" OR NOT after STREQUAL both OR NOT demo_out MATCHES "Timing is off")
    fail("an untimed run should succeed, say that timing is off and leave the report alone")
endif()

set(report "${WORK_DIR}/heat-demo.kelreport.txt")
file(REMOVE "${report}")
run_demo(--timing ${small})
expect_appended("")

finish()
