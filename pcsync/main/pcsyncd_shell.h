// The process shell of pcsyncd, shared by the daemon and its test builds.
#pragma once

// Installs the signal handling, runs the message loop until it ends; the exit status.
int pcsyncdMain();
