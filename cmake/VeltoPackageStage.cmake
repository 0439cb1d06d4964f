# Run by cpack once the install is staged, before the package is made: what only the package
# carries. The program's mark says that the package manager installed it (so Velto never updates
# that folder itself); the documents Debian asks of a package go beside the licences.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT EXISTS "${root}/usr/${CPACK_VELTO_PROGRAM_DIR}/velto_app")
  # Without DESTDIR staging the files sit under the prefix's own name.
  file(GLOB root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/..")
endif()
set(usr "${root}/usr")
if(NOT EXISTS "${usr}/${CPACK_VELTO_PROGRAM_DIR}/velto_app")
  message(FATAL_ERROR "The staged install has no ${CPACK_VELTO_PROGRAM_DIR}/velto_app under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(WRITE "${usr}/${CPACK_VELTO_PROGRAM_DIR}/velto-program.json"
     "{\"identifier\":\"ai.velto.app\",\"product\":\"Velto\",\"installed_by\":\"dpkg\"}\n")

function(velto_gzip from to)
  get_filename_component(dir "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  # -n: no name or time in the header, so the same input packs the same.
  execute_process(COMMAND gzip -9nc "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${from} failed")
  endif()
  file(CHMOD "${to}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(doc "${usr}/share/doc/velto")
file(COPY_FILE "${CPACK_VELTO_PACKAGING_DIR}/copyright" "${doc}/copyright")
velto_gzip("${CPACK_VELTO_PACKAGED_DIR}/changelog.Debian" "${doc}/changelog.Debian.gz")
foreach(page velto_app velto-mcp)
  velto_gzip("${CPACK_VELTO_PACKAGED_DIR}/${page}.1" "${usr}/share/man/man1/${page}.1.gz")
endforeach()
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${CPACK_VELTO_PACKAGING_DIR}/lintian-overrides" "${usr}/share/lintian/overrides/velto")
file(CHMOD "${doc}/copyright" "${usr}/share/lintian/overrides/velto" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
