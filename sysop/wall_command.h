// quorvsysop wall [FILE] [--delete N[,M...] [--expect TEXT] | --restore]: the sysop lists
// the quote wall, removes quotes from it and restores the last one removed, from the shell.
#pragma once

// argv[0] is the program, argv[1] "wall". Returns the exit code: 0 done, 1 a usage error, a
// refusal or a file that cannot be read or written (nothing changed).
int RunWallCommand(int argc, char** argv);
