# Unit tests of the viewer page: plain Node tests (no browser, no installed packages needed).
find_program(BRISEL_NODE_PROGRAM node)
find_program(BRISEL_NPM_PROGRAM npm)
if(BRISEL_NODE_PROGRAM AND BRISEL_NPM_PROGRAM)
  add_test(NAME frontend_unit
           COMMAND ${BRISEL_NPM_PROGRAM} test --silent
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
  set_tests_properties(frontend_unit PROPERTIES LABELS frontend)
else()
  message(STATUS "node or npm not found: the page's unit tests are not registered")
endif()
