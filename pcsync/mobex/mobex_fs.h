// Helpers of the m-obex file-system handlers: the two-path body parser and the state of
// an open file-write transfer, which the ABORT and DISCONNECT clean-up ends.
#pragma once

// Splits the body text of a two-path command in place: the first path is the text before
// the first comma, the second the text after it; a path that begins with '"' loses it and
// ends at the next '"' (or at the end of its text). False, with nothing changed, when the
// text has no comma.
bool smldsMObexSplitPaths(char *text, char **first, char **second);

// Ends the file-write transfer at an ABORT or the end of a session. Only when a transfer of
// this Name is still open (its last part not yet taken) is its partly written file deleted:
// the session end names the last operation even when that upload finished long ago.
void smldsMObexFileWriteAbandon(const char *name);
// Forgets any transfer without touching a file.
void smldsMObexFileWriteReset();
// Whether a transfer of this Name is open (tests).
bool smldsMObexFileWriteIsOpen(const char *name);
