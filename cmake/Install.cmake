# cmake --install: the programs in bin/, the layers in lib/zalmor/ and the module in
# lib/zalmor/modulos/, each finding the others through an RPATH relative to itself, so
# an installed tree runs wherever it is put; the desktop entry, the service unit, the
# example configuration and the manual pages beside them.
set(ZALMOR_PROGRAMS znmitzor-server zalmor-host itzor)
set(ZALMOR_LIBS rtl data remote transfer report server zhost zhostapp library progress process)
set_target_properties(${ZALMOR_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/zalmor")
set_target_properties(${ZALMOR_LIBS} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(CNmItzor PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS ${ZALMOR_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS ${ZALMOR_LIBS} LIBRARY DESTINATION lib/zalmor)
install(TARGETS CNmItzor LIBRARY DESTINATION lib/zalmor/modulos)
install(FILES packaging/zalmor-host.desktop DESTINATION share/applications)
install(FILES packaging/znmitzor-server.service DESTINATION lib/systemd/system)
install(FILES packaging/znmitzor-server.conf DESTINATION share/doc/zalmor)

# Manual pages from each program's --help, made at build time; help2man runs the
# programs, which print their help without a display.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(ZALMOR_MAN_NAME_znmitzor-server "servidor de aplicaciones de la Interfaz TZOR")
  set(ZALMOR_MAN_NAME_zalmor-host "cliente de escritorio que carga los módulos de Zalmor")
  set(ZALMOR_MAN_NAME_itzor "la corrida de la Interfaz TZOR desde la línea de órdenes")
  set(pages)
  foreach(prog IN LISTS ZALMOR_PROGRAMS)
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM LC_ALL=C.UTF-8
              ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 "--name=${ZALMOR_MAN_NAME_${prog}}" --output=${page}
              $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "help2man ${prog}")
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man1)
else()
  message(WARNING "Sin help2man no se hacen las páginas de manual (apt-get install help2man)")
endif()

# cpack -G DEB (./make.sh deb): one package under /usr; its dependencies come from the
# libraries the programs link, plus the database drivers and adduser, which nothing links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zalmor)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Interfaz TZOR: servidor de aplicaciones, cliente de escritorio e itzor")
set(CPACK_PACKAGE_CONTACT "Equipo Zalmor <zalmor@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
