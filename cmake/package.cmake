# What a release holds, and its archive (cpack in a build folder, or
# tools/package.sh for both shipped archives). The program stays one file
# that works from any folder, with its settings and logs beside it, so each
# archive is a folder to unpack:
#   Windows: Vorlane-<version>-win32.zip (the x86_64 twin: -win64), holding
#            Vorlane.exe, a sample Vorlane.ini and README.txt;
#   Linux:   vorlane-<version>-linux-<processor>.tar.gz, holding vorlane, the
#            same sample Vorlane.ini, README.md, and a desktop entry with its
#            icon and add-to-menu.sh, which installs it into the user's menu.
set(VORLANE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VORLANE_STAGE ${PROJECT_BINARY_DIR}/package)

# The sample settings and the Windows README with CR LF line ends, as
# Windows' own tools write them.
configure_file(${VORLANE_PACKAGING}/Vorlane.ini ${VORLANE_STAGE}/Vorlane.ini @ONLY NEWLINE_STYLE CRLF)

install(TARGETS vorlane RUNTIME DESTINATION .)
install(FILES ${VORLANE_STAGE}/Vorlane.ini DESTINATION .)

if(WIN32)
  configure_file(${VORLANE_PACKAGING}/README-windows.txt ${VORLANE_STAGE}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${VORLANE_STAGE}/README.txt DESTINATION .)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(VORLANE_PACKAGE_SYSTEM win32)
  else()
    set(VORLANE_PACKAGE_SYSTEM win64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Vorlane-${PROJECT_VERSION}-${VORLANE_PACKAGE_SYSTEM})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VORLANE_PACKAGING}/vorlane.desktop
    ${VORLANE_PACKAGING}/vorlane.png DESTINATION .)
  install(PROGRAMS ${VORLANE_PACKAGING}/add-to-menu.sh DESTINATION .)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" VORLANE_PACKAGE_SYSTEM)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME vorlane-${PROJECT_VERSION}-${VORLANE_PACKAGE_SYSTEM})
endif()

set(CPACK_PACKAGE_NAME Vorlane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The archive's top folder is named after the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Symbols and debug information stay in the build.
set(CPACK_STRIP_FILES ON)
include(CPack)
