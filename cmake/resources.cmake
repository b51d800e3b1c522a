# The Windows program's resources: its icon (shown for the file and for its
# window), its version information and its manifest, filled in with the
# project's version and description.
enable_language(RC)

set(VORLANE_RC_ICON ${PROJECT_SOURCE_DIR}/platform/win32/Vorlane.ico)
set(VORLANE_RC_MANIFEST ${PROJECT_BINARY_DIR}/Vorlane.manifest)
configure_file(${PROJECT_SOURCE_DIR}/platform/win32/Vorlane.manifest.in ${VORLANE_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/platform/win32/Vorlane.rc.in ${PROJECT_BINARY_DIR}/Vorlane.rc @ONLY)

target_sources(vorlane PRIVATE ${PROJECT_BINARY_DIR}/Vorlane.rc)
# The resource compiler reads the icon and the manifest; a change to either
# rebuilds the resources.
set_source_files_properties(${PROJECT_BINARY_DIR}/Vorlane.rc PROPERTIES
  OBJECT_DEPENDS "${VORLANE_RC_ICON};${VORLANE_RC_MANIFEST}")
