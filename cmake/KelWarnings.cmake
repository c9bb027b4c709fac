# kel_warnings: the project's warning flags, linked privately by each target.
add_library(kel_warnings INTERFACE)
if(MSVC)
    target_compile_options(kel_warnings INTERFACE /W4
        $<$<BOOL:${KELTIMING_WARNINGS_AS_ERRORS}>:/WX>)
else()
    target_compile_options(kel_warnings INTERFACE -Wall -Wextra -Wpedantic
        $<$<BOOL:${KELTIMING_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
