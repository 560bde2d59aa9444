# One static library per source folder. Sources are gathered by glob so that a new
# file needs no edit here; a folder with no sources yet gives an INTERFACE library.
function(brisko_folder_library name)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LINK})
  endif()
endfunction()

# Every *.cpp file of a test folder is a GoogleTest program of its own, named
# test_<file>, so a change rebuilds and reruns only what it touches.
function(brisko_test_folder)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(test_${stem} ${src})
    target_link_libraries(test_${stem} PRIVATE brisko_testsupport ${A_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(test_${stem} PRIVATE
      BRISKO_BIN_DIR="${CMAKE_BINARY_DIR}/bin" BRISKO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(test_${stem} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRISKO_SHUTDOWN_DRY_RUN=1")
  endforeach()
endfunction()
