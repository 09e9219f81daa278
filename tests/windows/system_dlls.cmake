# SPDX-License-Identifier: GPL-2.0-or-later
# The DLLs every Windows installation has: a program or module of ours may import from these and
# from nothing else that it does not ship (the C and C++ runtimes are linked in).
set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll advapi32.dll user32.dll
                ws2_32.dll bcrypt.dll ole32.dll shell32.dll)
