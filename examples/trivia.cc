// trivia: a door in C++, on dd.hpp alone. It asks the user one question,
// says whether the answer was right, waits for a key and hands the node
// back. No buffer is sized anywhere: texts are std::string.
//
//   c++ -std=c++17 trivia.cc $(pkg-config --cflags --libs libdd) -o trivia
//   ddhost --console -f values.txt 7 -- ./trivia 7
#include <stdio.h>
#include <string.h>

#include <string>

#include <dd.hpp>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: trivia NODE\n");
		return 2;
	}
	dd::link door(argv[1]);
	if (!door) {
		fprintf(stderr,
		    "trivia: cannot reach the host on node %s: %s\n", argv[1],
		    strerror(door.error()));
		return 1;
	}
	door.status("Trivia: asking");
	std::string name = door.getstr(dd::value::username).value;
	door.send(
	    "Welcome, " + name + ". How many bytes has a door's record? ");
	dd::reply<dd::typed> answer = door.prompt("", 3, 0);
	if (!answer)
		return 1; // the host has gone
	if (answer.value.text == "324")
		door.send("\r\nRight, " + name + "!");
	else
		door.send("\r\nNot " + answer.value.text + ": 324.");
	door.send(" Press any key: ");
	door.hotkey(0);
	door.send("\r\nBye!\r\n");
	door.status("Trivia: done");
	// 0 when the host took the node back, as every example door does.
	return door.close().answered() ? 0 : 1;
}
