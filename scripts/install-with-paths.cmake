# Run by `cmake --install` (the install prefix is known only then): installs
# the files that name an installed path. The POSIX door script becomes the
# command bin/quipwal-door, with the installed commands' directory filled in
# (where it finds the door, and which its init names in the entries it
# prints), and a copy of it quipwal-door.sh in the documentation
# directory; quipwal-direct.sh becomes bin/quipwal-direct, running that
# door script; the hub's example systemd unit goes there too, its ExecStart
# naming the installed hub (/usr/bin/quipwal-hub in the source, as the
# Debian package has it). The build gives QUIPWAL_DOOR_TEMPLATE (the script
# with the service host filled in), QUIPWAL_DIRECT_SCRIPT, QUIPWAL_HUB_UNIT,
# QUIPWAL_BINDIR, QUIPWAL_DOCDIR (relative to the prefix or absolute) and
# QUIPWAL_INSTALL_WORK (a directory of the build for the filled-in copies).
foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${QUIPWAL_${dir}}")
    set(full_${dir} "${QUIPWAL_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${QUIPWAL_${dir}}")
  endif()
endforeach()

# Writes template with its one marker replaced into the work directory as name.
function(fill_in template marker replacement name)
  file(READ "${template}" text)
  string(FIND "${text}" "${marker}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no ${marker} in ${template}")
  endif()
  string(REPLACE "${marker}" "${replacement}" text "${text}")
  file(WRITE "${QUIPWAL_INSTALL_WORK}/${name}" "${text}")
endfunction()

# A path for inside a shell script's double quotes.
function(shell_quoted out path)
  foreach(special "\\" "\"" "$" "`")
    string(REPLACE "${special}" "\\${special}" path "${path}")
  endforeach()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

shell_quoted(bindir "${full_BINDIR}")
fill_in("${QUIPWAL_DOOR_TEMPLATE}" "\nbindir=\n" "\nbindir=\"${bindir}\"\n" quipwal-door)
set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-door" DESTINATION "${full_BINDIR}"
     FILE_PERMISSIONS ${mode})
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-door" DESTINATION "${full_DOCDIR}"
     RENAME quipwal-door.sh FILE_PERMISSIONS ${mode})

# The script for a caller without a BBS becomes the command bin/quipwal-direct,
# running the door script installed beside it.
shell_quoted(door_script "${full_BINDIR}/quipwal-door")
fill_in("${QUIPWAL_DIRECT_SCRIPT}" ": \"\${QUIPWAL_DOOR_SCRIPT:=quipwal-door}\""
        ": \"\${QUIPWAL_DOOR_SCRIPT:=${door_script}}\"" quipwal-direct)
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-direct" DESTINATION "${full_BINDIR}"
     FILE_PERMISSIONS ${mode})

# The hub's path for systemd, which reads % as a specifier; a path with a
# blank or a quote is quoted.
set(hub "${full_BINDIR}/quipwal-hub")
string(REPLACE "%" "%%" hub "${hub}")
if(hub MATCHES "[ \t\"'\\\\]")
  string(REPLACE "\\" "\\\\" hub "${hub}")
  string(REPLACE "\"" "\\\"" hub "${hub}")
  set(hub "\"${hub}\"")
endif()
fill_in("${QUIPWAL_HUB_UNIT}" "\nExecStart=/usr/bin/quipwal-hub " "\nExecStart=${hub} "
        quipwal-hub.service)
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-hub.service" DESTINATION "${full_DOCDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
