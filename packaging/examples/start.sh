#!/bin/sh
# The door's start-up script for a BBS that names no start-up folder (Mystic, Maximus NG):
# it enters the door's folder, which holds quorv.cfg and the wall (quorv.dat), and hands the
# BBS's arguments on. Copy it there, make it executable and mend the two paths if yours differ.
cd /bbs/doors/quorv && exec /usr/bin/quorvdoor quorv.cfg "$@"
