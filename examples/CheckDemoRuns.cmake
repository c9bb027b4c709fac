# Successful runs on a small plate: --help, a timed run into a fresh report
# file, a second run timed through the environment variable that appends a
# second report, an untimed run that leaves the file alone, and a run that
# reports to the default file. Each timed run appends an elapsed report and a
# timing summary of its tree, and prints exactly what it appended.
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

# The "calls depth name" of each path line of a timing summary, in order.
function(summary_paths summary result)
    string(REGEX MATCHALL "\n *[0-9]+ +[0-9]+ [^\n]* [0-9]+  [^\n]+" lines "${summary}")
    set(paths "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\n *([0-9]+) .* ([0-9]+)  +" "\\1 \\2 " path "${line}")
        list(APPEND paths "${path}")
    endforeach()
    set(${result} "${paths}" PARENT_SCOPE)
endfunction()

# The summary's paths for ${small}: every timer, however short, and each
# block's steps as one path that counts them.
set(expected_paths "1 1 Heat demo" "1 2 Setup" "1 2 Assemble" "1 2 Solve")
foreach(first IN ITEMS 1 11 21 31 41)
    math(EXPR last "${first} + 9")
    list(APPEND expected_paths "1 3 Steps ${first}-${last}" "10 4 Step")
endforeach()
list(APPEND expected_paths "1 2 Output")

# expect_appended(before named): the run succeeded, the file gained since
# `before` (its whole text then) an elapsed report and then the timing
# summary, and stdout ends with exactly those two reports after a line that
# names the file as `named`.
function(expect_appended before named)
    read_text("${report}" after)
    string(LENGTH "${before}" offset)
    string(SUBSTRING "${after}" ${offset} -1 added)
    string(FIND "${after}" "${before}" at)
    set(printed "\nReports appended to ${named}:\n\n${added}")
    string(LENGTH "${demo_out}" out_length)
    string(LENGTH "${printed}" printed_length)
    string(FIND "${demo_out}" "${printed}" printed_at REVERSE)
    math(EXPR printed_end "${printed_at} + ${printed_length}")
    string(REGEX MATCHALL "${header}" headers "${demo_out}")
    list(LENGTH headers header_count)
    set(date "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]+ [0-9]+")
    set(elapsed "${header}${date}\n-+\n(  [^\n]*: [0-9.e+-]+\n)*=+\n\n\n")
    set(summary_start "${header}${date}\n-+\ncalls  threads +total \\(s\\)  ")
    set(summary_end "\nTiming overhead: [0-9]+ starts, [0-9]+ stops, about [0-9.]+ s; timers hold about [0-9.]+ [A-Za-z]+( \\(aggregating loops would bound it\\))?\n=+\n\n\n$")
    summary_paths("${added}" paths)
    if(NOT demo_status STREQUAL "0")
        fail("expected exit status 0")
    elseif(NOT at EQUAL 0)
        fail("the earlier content of the report file changed")
    elseif(NOT added MATCHES "^${elapsed}${summary_start}" OR NOT added MATCHES "${summary_end}")
        fail("expected an elapsed report and a timing summary headed '${header}<date>', got:\n${added}")
    elseif(NOT paths STREQUAL expected_paths)
        fail("expected the summary's paths (calls depth name)\n${expected_paths}\ngot\n${paths}")
    elseif(printed_at EQUAL -1 OR NOT printed_end EQUAL out_length OR NOT header_count EQUAL 2)
        fail("stdout does not end with exactly the two appended reports:\n${added}")
    elseif(NOT demo_out MATCHES "\nPhases \\(seconds\\): Setup [0-9.]+ Assemble [0-9.]+ Solve [0-9.]+ Output [0-9.]+\n")
        fail("expected the phases' seconds on stdout")
    endif()
    set(kel_failures ${kel_failures} PARENT_SCOPE)
endfunction()

run_demo(--timing ${small} --report "${report}")
expect_appended("" "${report}")

read_text("${report}" first)
set(ENV{KEL_ENABLE_TIMING_ANALYSIS} 1)
run_demo(${small} --report "${report}")
expect_appended("${first}" "${report}")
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
expect_appended("" heat-demo.kelreport.txt)

finish()
