# Run by `cmake --install` (the install prefix is known only then): installs
# the POSIX door script as the command bin/quipwal-door, with the installed
# door's path as the default of QUIPWAL_BIN, and a copy of it as
# quipwal-door.sh in the documentation directory. The build gives
# QUIPWAL_DOOR_TEMPLATE (the script with the service host filled in),
# QUIPWAL_BINDIR, QUIPWAL_DOCDIR (relative to the prefix or absolute) and
# QUIPWAL_INSTALL_WORK (a directory of the build for the filled-in copy).
foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${QUIPWAL_${dir}}")
    set(full_${dir} "${QUIPWAL_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${QUIPWAL_${dir}}")
  endif()
endforeach()

# The door's path inside the script's double quotes.
set(door "${full_BINDIR}/quipwal")
foreach(special "\\" "\"" "$" "`")
  string(REPLACE "${special}" "\\${special}" door "${door}")
endforeach()

file(READ "${QUIPWAL_DOOR_TEMPLATE}" text)
set(marker ": \"\${QUIPWAL_BIN:=quipwal}\"")
string(FIND "${text}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "no QUIPWAL_BIN default in ${QUIPWAL_DOOR_TEMPLATE}")
endif()
string(REPLACE "${marker}" ": \"\${QUIPWAL_BIN:=${door}}\"" text "${text}")
file(WRITE "${QUIPWAL_INSTALL_WORK}/quipwal-door" "${text}")

set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-door" DESTINATION "${full_BINDIR}"
     FILE_PERMISSIONS ${mode})
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-door" DESTINATION "${full_DOCDIR}"
     RENAME quipwal-door.sh FILE_PERMISSIONS ${mode})
