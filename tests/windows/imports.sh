#!/bin/sh
# The Windows binary imports nothing but DLLs that every Windows has: the
# C++ runtime, libgcc and winpthreads are linked in.
#
#   imports.sh OBJDUMP parvelin.exe
set -eu
objdump=$1
exe=$2
system="kernel32.dll ntdll.dll msvcrt.dll bcrypt.dll advapi32.dll"
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
if [ -z "$dlls" ]; then
  echo "no imports found in $exe"
  exit 1
fi
status=0
for dll in $dlls; do
  case " $system " in
    *" $dll "*) echo "imports $dll" ;;
    *) echo "imports $dll, which is not part of Windows"; status=1 ;;
  esac
done
exit $status
