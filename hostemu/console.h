// The console: the user's side of a session. The door's text is shown,
// its status texts noted, and prompts and hotkeys answered with what the
// user types, on the local terminal or on any connection to a user given
// as descriptors. A wait for a key ends when the door does.
#ifndef HOSTEMU_CONSOLE_H
#define HOSTEMU_CONSOLE_H

#include "dd.h"
#include "wait.h"

// The connection to the user: keys come from in, the door's text goes to
// out and the status texts to notes.
struct emuuser {
	int in = 0;
	int out = 1;
	int notes = 2;
};

// Shows what request req (a numbered request) has for the user, or asks
// the user for what it needs, and puts that in the answer a. door is the
// door's socket: its end ends the wait for a key, and so does the end
// that w reports; the answer is then that nothing was typed.
void consoleanswer(const doormsg &req, doormsg *a, const emuuser &u, int door,
    emuwait *w);

#endif
