# GoogleTest name patterns of the concurrency tests: the task group and what runs on it, and any
# test whose name says it makes concurrent or parallel calls or races.
set(VAEL_CONCURRENCY_TESTS "TaskGroup*:SealingPipeline*:ChunkerStreaming.*Segment*:*Concurrent*:*Parallel*:*Race*")

# The ThreadSanitizer job runs only the concurrency tests, so its build can leave out the test
# sources that hold none: with VAEL_CONCURRENCY_TESTS_ONLY a test program is built from the sources
# holding a test that VAEL_CONCURRENCY_TESTS matches and the sources holding no test at all (the
# helpers the tests share). A kept test that uses a helper from a left-out source fails to link.
option(VAEL_CONCURRENCY_TESTS_ONLY "Build test programs from their concurrency tests' sources only" OFF)

# Sets ${out} to the sources of ${ARGN} that VAEL_CONCURRENCY_TESTS_ONLY keeps.
function(vael_concurrency_test_sources out)
  string(REPLACE ":" ";" globs "${VAEL_CONCURRENCY_TESTS}")
  set(patterns "")
  foreach(glob ${globs})
    string(REPLACE "*" "[A-Za-z0-9_.]*" pattern "${glob}")
    list(APPEND patterns "^${pattern}$")
  endforeach()
  set(kept "")
  foreach(source ${ARGN})
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*[A-Za-z0-9_]+")
    if(NOT lines)
      list(APPEND kept ${source})
      continue()
    endif()
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+).*$" "\\1.\\2" test "${line}")
      set(matched FALSE)
      foreach(pattern ${patterns})
        if(test MATCHES "${pattern}")
          set(matched TRUE)
          break()
        endif()
      endforeach()
      if(matched)
        list(APPEND kept ${source})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Precompiled headers. Most sources spend much of their compile time parsing the same standard,
# third-party, test framework and Qt headers; a target parses them once into a precompiled header
# that its compiles then load (every source sees them included first). With clang (the sanitizer
# builds) that halves the libraries' compile time, so every library and test program gets one;
# with g++ only the targets linking Qt Widgets gain enough (a third), so only they get one. A target with fewer sources than VAEL_PCH_MIN_SOURCES is not
# worth the extra compile. Off with -DVAEL_PRECOMPILE_HEADERS=OFF, for example to check that every
# source names its own includes.
option(VAEL_PRECOMPILE_HEADERS "Precompile the headers most sources include" ON)
set(VAEL_PCH_MIN_SOURCES 4)
set(VAEL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <thread> <utility>
  <vector> <fmt/format.h> <nlohmann/json.hpp>)
set(VAEL_PCH_TEST_HEADERS <gtest/gtest.h>)
set(VAEL_PCH_QT_HEADERS <QApplication> <QImage> <QLabel> <QObject> <QPainter> <QString> <QWidget>)

# Gives target $1 the precompiled headers above (with the test framework's for a test program,
# TEST, and Qt's for a target linking Qt Widgets): with clang any target, with g++ only a target
# linking Qt Widgets.
function(vael_precompile_headers target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  get_target_property(target_sources ${target} SOURCES)
  list(LENGTH target_sources count)
  if(NOT VAEL_PRECOMPILE_HEADERS OR count LESS VAEL_PCH_MIN_SOURCES)
    return()
  endif()
  set(headers ${VAEL_PCH_HEADERS})
  if(ARG_TEST)
    list(APPEND headers ${VAEL_PCH_TEST_HEADERS})
  endif()
  # The Qt headers only for a target that already links Qt Widgets (directly or through a library).
  set(pending ${target})
  set(seen "")
  set(links_qt FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL "Qt6::Widgets")
      set(links_qt TRUE)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(next ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(next ${current} LINK_LIBRARIES)
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      list(APPEND next ${interface})
    endif()
    list(FILTER next EXCLUDE REGEX "NOTFOUND$|^\\$<")
    list(APPEND pending ${next})
  endwhile()
  if(links_qt)
    list(APPEND headers ${VAEL_PCH_QT_HEADERS})
  elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  # Without its headers' times inside, clang's precompiled header taken from ccache stays valid in
  # a fresh clone.
  target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  if(ARG_TEST)
    # g++ 12 loses the system-header mark of the standard headers it loads from a precompiled
    # header, so its false bounds warnings on std::string concatenation inlined at -O1 (silenced
    # inside the standard library) would show in the tests.
    target_compile_options(${target} PRIVATE
      "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>")
  endif()
endfunction()

# Unity builds (VAEL_UNITY_BUILD): every target compiles its sources in batches of eight, each
# batch one compiler run, so the headers, templates and inline functions the sources share are
# parsed and compiled once a batch instead of once a source. A build from nothing (CI makes three)
# takes about 40 % less processor time; a build that changes one source recompiles its whole
# batch, so it stays off by default. Sources whose own helpers (in anonymous namespaces, or
# static) share a name with another's of the same target compile alone: they are listed here,
# relative to the repository. A new clash shows as a redefinition or an ambiguous call in a
# "unity_<n>_cxx.cxx" batch: list the source named there, or give the helper a name of its own.
option(VAEL_UNITY_BUILD "Compile the sources of each target in batches" OFF)
set(VAEL_UNITY_ALONE
  Platform/Compression/Lzvn.cpp
  Platform/tests/CompressionLzfseTests.cpp
  VaelBackupCLI/tests/VaultCommandsProgramTests.cpp
  VaelBackupCore/Engine/BackupExclusionMatcher.cpp
  VaelBackupCore/tests/DestinationTestTests.cpp
  VaelBackupCore/tests/EngineNamesTests.cpp
  VaelBackupCore/tests/EngineSQLiteTests.cpp
  VaelBackupCore/tests/EngineScanTests.cpp
  VaelBackupCore/tests/HistoryTests.cpp
  VaelBackupCore/tests/MaintenanceSelfHealTests.cpp
  VaelBackupCore/tests/RepositoryLocalTests.cpp
  VaelBackupCore/tests/RepositoryTestBackendsTests.cpp
  VaelBackupCore/tests/RestoreEngineTests.cpp
  VaelBackupCore/tests/SnapshotManifestSummaryTests.cpp
  VaelBackupCore/tests/VaultAnalyticsTests.cpp
  VaelBackupCore/tests/VaultRecordsTests.cpp
  VaelBackupCore/tests/VaultSearchTests.cpp
  VaelBackupCore/tests/VersionTimelineTests.cpp
  VaelBeamCore/LAN/LANConnection.cpp
  VaelKit/AIAndCreditsViews/VaelUnifiedModelRows.cpp
  VaelKit/Credits/VaelCreditsRecords.cpp
  VaelKit/Net/HttpSession.cpp
  VaelKit/Process/VaelProcessSession.cpp
  VaelKit/Suite/VaelSuiteApp.cpp
  VaelKit/tests/SuiteCLIBridgeTests.cpp
  VaelKit/tests/SuiteTelemetryBusTests.cpp
  VaelKit/tests/SuiteTelemetryRecordTests.cpp
  VaelKit/tests/SuiteVirtualMemoryTests.cpp
  VaelKitUI/AIAndCredits/VaelCreditsViews.cpp
  VaelKitUI/Feedback/VaelFeedbackSheet.cpp
  VaelKitUI/Suite/VaelVirtualMemoryBadgeView.cpp
  VaelKitUI/tests/SuiteWidgetTests.cpp)

# Gives target $1 a unity build under VAEL_UNITY_BUILD, with the sources of VAEL_UNITY_ALONE out
# of the batches.
function(vael_unity_build target)
  if(NOT VAEL_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  list(TRANSFORM VAEL_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    if(source IN_LIST alone)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One static library per folder: every .cpp below the folder except tests/ belongs to it,
# every .cpp in tests/ to its test program <Name>Tests. New files are picked up on the next build.
# FOLDERS names sub-folders that make up the library instead of the whole folder (each with its
# own tests/). NO_UNITY_BUILD compiles the library and its test program a source at a time even
# under VAEL_UNITY_BUILD.
function(vael_library name)
  cmake_parse_arguments(ARG "OWN_TEST_MAIN;NO_UNITY_BUILD" "" "PUBLIC;PRIVATE;TEST;TEST_ENVIRONMENT;FOLDERS" ${ARGN})
  if(ARG_FOLDERS)
    list(TRANSFORM ARG_FOLDERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE roots)
  else()
    set(roots ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  list(TRANSFORM roots APPEND /*.cpp OUTPUT_VARIABLE source_globs)
  list(TRANSFORM roots APPEND /tests/*.cpp OUTPUT_VARIABLE test_globs)
  list(GET roots 0 first_root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_globs})
  list(FILTER sources EXCLUDE REGEX "/tests/")
  add_library(${name} STATIC ${sources})
  if(NOT sources)
    # A library whose first sources have not been written yet still has to link.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "namespace vael { void ${name}_empty() {} }\n")
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  vael_precompile_headers(${name})
  if(NOT ARG_NO_UNITY_BUILD)
    vael_unity_build(${name})
  endif()

  if(VAEL_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${test_globs})
    if(tests AND VAEL_CONCURRENCY_TESTS_ONLY)
      # A program holding no concurrency test stays whole (that job does not build it).
      vael_concurrency_test_sources(kept ${tests})
      foreach(source ${kept})
        file(STRINGS ${source} test_lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        if(test_lines)
          set(tests ${kept})
          break()
        endif()
      endforeach()
    endif()
    if(tests)
      add_executable(${name}Tests ${tests})
      # A test program whose tests need process-wide set-up first (a QApplication) brings its own main.
      if(ARG_OWN_TEST_MAIN)
        set(test_main GTest::gtest)
      else()
        set(test_main GTest::gtest_main)
      endif()
      target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_TEST} VaelTestSupport GTest::gmock ${test_main})
      target_compile_definitions(${name}Tests PRIVATE
        VAEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VAEL_TEST_DATA_DIR="${first_root}/tests/data")
      vael_precompile_headers(${name}Tests TEST)
      if(NOT ARG_NO_UNITY_BUILD)
        vael_unity_build(${name}Tests)
      endif()
      # Tests of code that runs on several threads are labelled "<Library>-concurrency", so the
      # ThreadSanitizer job selects them with `ctest -L concurrency` (a regular expression) and
      # `ctest -L <Library>` still finds them; every test is registered once either way.
      gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "-${VAEL_CONCURRENCY_TESTS}"
        PROPERTIES TIMEOUT 600 LABELS ${name} ENVIRONMENT "${ARG_TEST_ENVIRONMENT}")
      gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "${VAEL_CONCURRENCY_TESTS}"
        PROPERTIES TIMEOUT 600 LABELS ${name}-concurrency ENVIRONMENT "${ARG_TEST_ENVIRONMENT}")
    endif()
  endif()
endfunction()

# Every bench/<name>.cpp and fuzz/<name>.cpp is a program of its own, linked with all libraries.
function(vael_programs_in_folder kind)
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${programs})
    get_filename_component(target ${src} NAME_WE)
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE VaelBackupCore VaelDiskCore ${ARGN})
  endforeach()
endfunction()
