# Run by `cmake --install` (VELTO_BINDIR, VELTO_DATADIR and VELTO_PROGRAM_DIR are set before):
# the links in bin to the programs in their own folder, and the desktop entry.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${prefix}/${VELTO_BINDIR}")
foreach(program velto_app velto-mcp)
  file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${VELTO_BINDIR}" "${CMAKE_INSTALL_PREFIX}/${VELTO_PROGRAM_DIR}/${program}")
  file(REMOVE "${prefix}/${VELTO_BINDIR}/${program}")
  file(CREATE_LINK "${target}" "${prefix}/${VELTO_BINDIR}/${program}" SYMBOLIC)
  message(STATUS "Installing: ${prefix}/${VELTO_BINDIR}/${program} -> ${target}")
endforeach()
set(entry "${prefix}/${VELTO_DATADIR}/applications/ai.velto.app.desktop")
file(MAKE_DIRECTORY "${prefix}/${VELTO_DATADIR}/applications")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Velto
GenericName=Dictation and meetings
Comment=Dictate into any application, and record and transcribe meetings
Exec=${CMAKE_INSTALL_PREFIX}/${VELTO_BINDIR}/velto_app
Icon=ai.velto.app
Terminal=false
Categories=Utility;AudioVideo;Audio;
Keywords=dictation;speech;transcription;meeting;
StartupNotify=true
")
message(STATUS "Installing: ${entry}")
