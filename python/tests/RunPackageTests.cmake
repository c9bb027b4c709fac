# Installs the package into a scratch directory, with cmake --install
# (INSTALLER=cmake: the whole build, the package under PACKAGE_DIR) or with
# pip from SOURCE_DIR (INSTALLER=pip, no package index, PIP_NATIVE the config
# setting native: auto, required or off), and runs the tests in
# SOURCE_DIR/tests against that copy of the package, which should reach the
# library through EXPECTED_BINDING (native or ctypes).
set(prefix "${WORK_DIR}/${INSTALLER}${PIP_NATIVE}-installed")
file(REMOVE_RECURSE "${prefix}")
if(INSTALLER STREQUAL "cmake")
    set(command "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")
    set(site "${prefix}/${PACKAGE_DIR}")
else()
    set(command "${PYTHON}" -m pip install --no-index --no-cache-dir --disable-pip-version-check
        --no-warn-script-location --target "${prefix}" "${SOURCE_DIR}")
    if(NOT "${PIP_NATIVE}" STREQUAL "")
        list(APPEND command --config-settings "native=${PIP_NATIVE}")
    endif()
    set(site "${prefix}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Installing with ${INSTALLER} failed (${status}):\n${out}")
endif()

# From a directory of its own, so that only the installed package can be
# imported.
set(ENV{PYTHONPATH} "${site}")
set(ENV{KELTIMING_EXPECTED_BINDING} "${EXPECTED_BINDING}")
file(MAKE_DIRECTORY "${prefix}/run")
execute_process(COMMAND "${PYTHON}" -c "import keltiming; print(keltiming.__file__)"
    WORKING_DIRECTORY "${prefix}/run"
    RESULT_VARIABLE status OUTPUT_VARIABLE imported ERROR_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT imported STREQUAL "${site}/keltiming/__init__.py")
    message(FATAL_ERROR "Imported '${imported}' instead of the package in ${site} (${status}):\n${out}")
endif()

execute_process(
    COMMAND "${PYTHON}" -m unittest discover -v -s "${SOURCE_DIR}/tests" -t "${SOURCE_DIR}/tests"
    WORKING_DIRECTORY "${prefix}/run"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The tests failed against ${site} (${status}):\n${out}")
endif()
message(STATUS "${out}")
