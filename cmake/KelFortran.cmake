# The Fortran module keltiming (bindings/fortran/keltiming.f90), built when
# a Fortran compiler is found: a static library KelTimingFortran, exported as
# KelTiming::Fortran, that links the shared library and carries the directory
# of keltiming.mod.
include(CheckLanguage)
check_language(Fortran)

if(NOT CMAKE_Fortran_COMPILER)
    message(STATUS "No Fortran compiler found: the Fortran module is left out")
    return()
endif()
enable_language(Fortran)

add_library(KelTimingFortran STATIC "${PROJECT_SOURCE_DIR}/bindings/fortran/keltiming.f90")
add_library(KelTiming::Fortran ALIAS KelTimingFortran)
set(kel_fortran_module_dir "${CMAKE_CURRENT_BINARY_DIR}/fortran-modules")
set_target_properties(KelTimingFortran PROPERTIES
    EXPORT_NAME Fortran
    Fortran_MODULE_DIRECTORY "${kel_fortran_module_dir}"
    # Hosts may link it into shared libraries of their own.
    POSITION_INDEPENDENT_CODE ON)
target_include_directories(KelTimingFortran PUBLIC
    $<BUILD_INTERFACE:${kel_fortran_module_dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The warning flags only compile the module; they are no part of the package.
target_link_libraries(KelTimingFortran PUBLIC KelTiming PRIVATE $<BUILD_INTERFACE:kel_warnings>)
if(CMAKE_Fortran_COMPILER_ID STREQUAL "GNU")
    target_compile_options(KelTimingFortran PRIVATE -std=f2008)
endif()
# Which compiler wrote keltiming.mod, for the packages: a module file is
# read only by compilers of its own module format.
set_target_properties(KelTimingFortran PROPERTIES
    KEL_COMPILER_ID "${CMAKE_Fortran_COMPILER_ID}"
    KEL_COMPILER_VERSION "${CMAKE_Fortran_COMPILER_VERSION}")
