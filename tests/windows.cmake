# The tests of the Windows build, cross-compiled with mingw-w64 and run under wine. The test host puts
# Pd's API in a DLL named pd.dll, as Pd for Windows does, and the unit tests in an .exe that loads
# trenzel~.m_amd64, which binds to that DLL. Pd itself is not run: there is no Pd for Windows here.

# GoogleTest built with the cross compiler from the sources that Debian's googletest package ships.
set(TRENZEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TRENZEL_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Every program runs under wine in a prefix of the tests' own, by default in the build folder, made at
# the first run (about 10 s and 700 MB); without its Mono and Gecko installers, which a console program
# never needs. Wine reads the build machine's absolute paths, such as the module's, through its drive Z:.
find_program(WINE_EXECUTABLE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
set(TRENZEL_WINEPREFIX "${PROJECT_BINARY_DIR}/wine" CACHE PATH "The wine prefix that the tests run in")
set(TRENZEL_WINE ${CMAKE_COMMAND} -E env "WINEPREFIX=${TRENZEL_WINEPREFIX}" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" ${WINE_EXECUTABLE})

# libgcc, libstdc++ and winpthreads are linked into every program, so that no MinGW DLL has to be
# found at run time.
set(TRENZEL_STATIC_RUNTIME -static)

add_library(pdhost SHARED host/pd_host.cpp host/loader_windows.cpp host/allocator_windows.c)
target_include_directories(pdhost PUBLIC host ${PD_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/source/source)
target_compile_definitions(pdhost PRIVATE TRENZEL_MODULE_PATH="$<TARGET_FILE:trenzel>"
  PD_INTERNAL) # m_pd.h then declares Pd's API dllexport, as pd.dll's own build does
target_compile_options(pdhost PRIVATE ${TRENZEL_FLAGS} -fvisibility=default)
# The host's own functions and data are exported too, for the test runner; nothing from the static
# libraries linked in.
target_link_options(pdhost PRIVATE -Wl,--export-all-symbols
  -Wl,--exclude-libs=libgcc.a:libgcc_eh.a:libstdc++.a:libpthread.a ${TRENZEL_STATIC_RUNTIME})
set_target_properties(pdhost PROPERTIES OUTPUT_NAME pd PREFIX "")

file(GLOB UNIT_SOURCES CONFIGURE_DEPENDS unit/*.cpp)
# The symbol tables are read by objdump on the build machine (pe_tables.py) instead.
list(REMOVE_ITEM UNIT_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/unit/exports_test.cpp")
# The Windows host counts the module's own allocator calls only, through its import table: the test
# of which thread's calls count has nothing to count there.
list(REMOVE_ITEM UNIT_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/unit/host_test.cpp")
add_executable(unit_tests ${UNIT_SOURCES})
target_include_directories(unit_tests PRIVATE host ${PD_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/source/source)
target_compile_options(unit_tests PRIVATE ${TRENZEL_FLAGS})
target_link_libraries(unit_tests PRIVATE pdhost GTest::gtest_main)
target_link_options(unit_tests PRIVATE ${TRENZEL_STATIC_RUNTIME})
set_target_properties(unit_tests PROPERTIES CROSSCOMPILING_EMULATOR "${TRENZEL_WINE}")
add_dependencies(unit_tests trenzel)
# As on Linux (tests/CMakeLists.txt): the host playing Pd 0.53, then Pd 0.55.2, where the module finds
# signal_setmultiout in pd.dll.
gtest_discover_tests(unit_tests TEST_PREFIX "windows.unit." DISCOVERY_TIMEOUT 120
  TEST_FILTER "-${TRENZEL_MULTICHANNEL_TESTS}")
gtest_discover_tests(unit_tests TEST_PREFIX "windows.unit.pd055." DISCOVERY_TIMEOUT 120
  TEST_FILTER "${TRENZEL_PD055_TESTS}" PROPERTIES ENVIRONMENT "TRENZEL_HOST_PD=0.55.2")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows.pe_tables
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/windows/pe_tables.py --objdump ${TRENZEL_OBJDUMP}
    --module $<TARGET_FILE:trenzel> --pd-def ${PROJECT_SOURCE_DIR}/source/pd.def
    --exports ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)

# The README's way for a C caller on Windows: the header alone, linked against the module file.
add_executable(windows_caller windows/caller.c)
target_include_directories(windows_caller PRIVATE ${PROJECT_SOURCE_DIR}/source/source)
target_compile_options(windows_caller PRIVATE ${TRENZEL_FLAGS})
target_link_libraries(windows_caller PRIVATE "$<TARGET_FILE:trenzel>")
target_link_options(windows_caller PRIVATE ${TRENZEL_STATIC_RUNTIME})
add_dependencies(windows_caller trenzel)
add_test(NAME windows.caller COMMAND ${TRENZEL_WINE} $<TARGET_FILE:windows_caller>)
# The module is found on wine's search path; pd.dll, which it imports, beside the program.
set_tests_properties(windows.caller PROPERTIES ENVIRONMENT "WINEPATH=Z:$<TARGET_FILE_DIR:trenzel>")

# The README's caller (examples/other.c), built with the README's lines against an install of this
# build, loaded with the installed module into the test host under wine.
add_executable(other_driver windows/other_driver.cpp)
target_compile_options(other_driver PRIVATE ${TRENZEL_FLAGS})
target_link_libraries(other_driver PRIVATE pdhost)
target_link_options(other_driver PRIVATE ${TRENZEL_STATIC_RUNTIME})
add_test(NAME windows.caller_readme_example
  COMMAND ${PROJECT_SOURCE_DIR}/tests/caller/readme_caller.sh windows ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR} $<TARGET_FILE:other_driver> $<TARGET_FILE:pdhost> ${TRENZEL_WINE})
