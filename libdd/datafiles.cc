// The host's data files: the cached conference image and the shared fido
// counter.

#include <stdlib.h>

#include "internal.h"

unsigned char *__confdatas = nullptr;

void freecdatas(void)
{
	free(__confdatas);
	__confdatas = nullptr;
}
