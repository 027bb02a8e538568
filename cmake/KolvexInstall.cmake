# cmake --install: the program in bin/ and the window's program in libexec/kolvex/, their
# resources in share/kolvex/ (where each looks for them from where it lies, so the installed
# tree may be moved), a desktop entry and the icon, the AppStream data, the manual page and
# the bash and zsh completions.

include(GNUInstallDirs)

install(TARGETS kolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window's program, which `kolvex` without arguments becomes: not a command of its own.
install(TARGETS kolvex-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kolvex)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kolvex)

foreach(size 16 32 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon/kolvex-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kolvex.png)
endforeach()

# Made from the usage table by kolvex-usage (app/CMakeLists.txt).
set(usage_out ${CMAKE_BINARY_DIR}/usage)
install(FILES ${usage_out}/kolvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${usage_out}/kolvex.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kolvex)
install(FILES ${usage_out}/_kolvex DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

configure_file(${CMAKE_SOURCE_DIR}/dist/kolvex.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/dist/${KOLVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dist/${KOLVEX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The entry names the program by the prefix given at install time, not at configure time. It
# is made in a folder of its own for each destination, so that two installs at once (a package
# and a prefix) never hand each other their entry.
install(CODE "
  set(KOLVEX_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kolvex\")
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(entry \"${CMAKE_BINARY_DIR}/dist/\${destination}/${KOLVEX_APP_ID}.desktop\")
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/kolvex.desktop.in\" \"\${entry}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"\${entry}\")
")
