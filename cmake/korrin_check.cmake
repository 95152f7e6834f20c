# korrin-check: the second program, on the same scan as korrin, with its
# output formats, directory walk and parallel runner in a library of their
# own that the tests link too. It may use Debian libraries; korrin may not.
file(GLOB korrin_check_sources CONFIGURE_DEPENDS src/cli/check_*.cc)
list(FILTER korrin_check_sources EXCLUDE REGEX "src/cli/check_main\\.cc$")
add_library(korrin_check_lib STATIC ${korrin_check_sources})
target_include_directories(korrin_check_lib PUBLIC src)
# The report layer for findings, sinks and codes; the scan for scan_file.
target_link_libraries(korrin_check_lib PUBLIC korrin_scan korrin_report)
# The extended checks (loudness, layouts, pictures, chains).
target_link_libraries(korrin_check_lib PUBLIC korrin_check_rules)
find_package(Threads REQUIRED)
target_link_libraries(korrin_check_lib PUBLIC Threads::Threads)

add_executable(korrin-check src/cli/check_main.cc)
target_link_libraries(korrin-check PRIVATE korrin_check_lib)
if(KORRIN_STATIC_CXX_RUNTIME)
  target_link_options(korrin-check PRIVATE $<$<CONFIG:Release>:-static-libstdc++ -static-libgcc>)
endif()
if(korrin_ipo_supported)
  set_property(TARGET korrin_check_lib korrin-check PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
endif()
korrin_install_program(korrin-check)

if(KORRIN_GZIP)
  add_custom_command(OUTPUT korrin-check.1.gz
    COMMAND ${KORRIN_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/korrin-check.1 > korrin-check.1.gz
    DEPENDS man/korrin-check.1
    VERBATIM)
  add_custom_target(korrin_check_man ALL DEPENDS korrin-check.1.gz)
  # Built with the program, so an install after any build finds it.
  add_dependencies(korrin-check korrin_check_man)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korrin-check.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES man/korrin-check.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES completion/korrin-check DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(KORRIN_TESTS)
  # The whole-program tests run korrin-check directly, through a shell, from
  # GNU parallel and from Python. In a cross build each of them reaches it
  # through a script of the same name that runs it behind the emulator.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(JOIN " " korrin_emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
    foreach(program korrin korrin-check)
      file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/emulated/${program}
        CONTENT "#!/bin/sh\nexec ${korrin_emulator_words} -0 ${program} '$<TARGET_FILE:${program}>' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
          WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(korrin_check_command ${CMAKE_CURRENT_BINARY_DIR}/emulated/korrin-check)
    set(korrin_command_for_scripts ${CMAKE_CURRENT_BINARY_DIR}/emulated/korrin)
  else()
    set(korrin_check_command $<TARGET_FILE:korrin-check>)
    set(korrin_command_for_scripts $<TARGET_FILE:korrin>)
  endif()
  # The unit tests of the formats and the whole-program tests of korrin-check
  # live in tests/cli with korrin's, in the one test program.
  foreach(tests korrin_tests korrin_tests_cli)
    target_link_libraries(${tests} PRIVATE korrin_check_lib)
    target_compile_definitions(${tests} PRIVATE
      KORRIN_CHECK_BINARY="${korrin_check_command}"
      KORRIN_SCRIPT_BINARY="${korrin_command_for_scripts}"
      KORRIN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    add_dependencies(${tests} korrin-check)
  endforeach()
  # Whole-program checks with a real JSON parser over every file of
  # tests/data and the fuzz corpus.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME korrin_check_json_records
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/check_records_test.py
      --check ${korrin_check_command} --korrin ${korrin_command_for_scripts}
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/data ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
endif()
