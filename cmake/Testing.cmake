# zalmor_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [PG])
# A QtTest executable run by ctest on the offscreen platform. PG marks a test
# that talks to the PostgreSQL cluster named by ZALMOR_TEST_PG.
function(zalmor_add_test)
  cmake_parse_arguments(T "PG" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZALMOR_REFUSE_MODAL_DIALOGS=1;ZALMOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZALMOR_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_PG)
    set_property(TEST ${T_NAME} APPEND PROPERTY LABELS pg)
  endif()
endfunction()
