# kestrix_test_suites(TARGET): one ctest test per GoogleTest suite of a test program.
#
# A process per suite, not per test: every test program loads some 300 shared
# libraries (OpenCV's video and picture modules bring most), which costs more
# than most tests, and far more under qemu-arm. Each test still runs in a fresh
# working folder of its own (the TempWorkDir fixture). The suites are listed
# after each build, through CMAKE_CROSSCOMPILING_EMULATOR where one is set.

set(_kestrix_list_suites_script "${CMAKE_CURRENT_LIST_DIR}/KestrixListSuites.cmake")

# A suite may take minutes under qemu-arm or the sanitizers; every wait in a
# test has its own limit well below this.
set(_kestrix_suite_timeout 600)

function(kestrix_test_suites target)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DOUTPUT=${base}.cmake" "-DTIMEOUT=${_kestrix_suite_timeout}" -P "${_kestrix_list_suites_script}"
    BYPRODUCTS "${base}.cmake"
    VERBATIM)
  # Before the first build there is no list: one failing test says so.
  file(WRITE "${base}_include.cmake"
       "if(EXISTS \"${base}.cmake\")\n"
       "  include(\"${base}.cmake\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
