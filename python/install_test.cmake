# Installs the Python component into a scratch prefix and imports the module from there, the way
# the README tells a user to: the installed folder on PYTHONPATH, the stub beside the module.
file(REMOVE_RECURSE ${PREFIX})
set(config_arguments)
if(CONFIG)
  set(config_arguments --config ${CONFIG})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python
          ${config_arguments}
  RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${INSTALL_DIR} ${PYTHON} -c
          "import pathlib, vantle_exchange as vx; path = pathlib.Path(vx.__file__); assert path.parent == pathlib.Path('${PREFIX}/${INSTALL_DIR}'), path; assert path.with_name('vantle_exchange.pyi').is_file(); assert vx.compile_phase([]).event_cycles == 0; help(vx.compile_phase)"
  RESULT_VARIABLE imported
  OUTPUT_QUIET)
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "the installed module does not import")
endif()
