# cmake --install: the program in bin/, its resources in share/kolvex/ (where the program
# looks for them from bin/, so the installed tree may be moved), a desktop entry and the icon.

include(GNUInstallDirs)

install(TARGETS kolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kolvex)

foreach(size 16 32 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icon/kolvex-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kolvex.png)
endforeach()

# The entry names the program by the prefix given at install time, not at configure time.
install(CODE "
  set(KOLVEX_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kolvex\")
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/kolvex.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/kolvex.desktop\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/kolvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
