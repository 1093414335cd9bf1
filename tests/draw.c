/* draw: prints the next number of the host's counter, as a door that
 * draws one does. The tests run it under strace to fail its lock. */
#include <stdio.h>

#include "dd.h"

int main(void)
{
	printf("%d\n", dd_getfidounique());
	return 0;
}
