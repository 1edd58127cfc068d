# Run by `cmake --install` after install-door-script.cmake, which sets the
# paths: installs the example systemd unit of quipwal-hub into the
# documentation directory with ExecStart naming the hub installed in this
# prefix (/usr/bin/quipwal-hub in the source, as the Debian package has it).
set(hub "${full_BINDIR}/quipwal-hub")
# systemd reads % as a specifier; a path with a blank or a quote is quoted.
string(REPLACE "%" "%%" hub "${hub}")
if(hub MATCHES "[ \t\"'\\\\]")
  string(REPLACE "\\" "\\\\" hub "${hub}")
  string(REPLACE "\"" "\\\"" hub "${hub}")
  set(hub "\"${hub}\"")
endif()

file(READ "${QUIPWAL_HUB_UNIT}" text)
set(marker "\nExecStart=/usr/bin/quipwal-hub ")
string(FIND "${text}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "no ExecStart=/usr/bin/quipwal-hub in ${QUIPWAL_HUB_UNIT}")
endif()
string(REPLACE "${marker}" "\nExecStart=${hub} " text "${text}")
file(WRITE "${QUIPWAL_INSTALL_WORK}/quipwal-hub.service" "${text}")
file(INSTALL "${QUIPWAL_INSTALL_WORK}/quipwal-hub.service" DESTINATION "${full_DOCDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
