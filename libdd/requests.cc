// The request catalogue: every numbered request and the value requests.
// Each sets command and the fields it lists, exchanges, and takes its
// result from the answer.

#include <string.h>

#include "internal.h"

static int exchange(doorlink *d, int command)
{
	d->msg.command = (uint16_t)command;
	return writedm(d);
}

// A request whose result is the answer's data1.
static int askdata1(doorlink *d, int command)
{
	exchange(d, command);
	return d->msg.data1;
}

static void settext(doorlink *d, const char *text)
{
	dd_puttext(d->msg.str, DD_STRSIZE, text);
}

static int textrequest(doorlink *d, int command, const char *text)
{
	settext(d, text);
	return askdata1(d, command);
}

static int textnrequest(doorlink *d, int command, const char *text, int n)
{
	settext(d, text);
	d->msg.data1 = n;
	return askdata1(d, command);
}

static int tworequest(doorlink *d, int command, int a, int b)
{
	d->msg.data1 = a;
	d->msg.data2 = b;
	return askdata1(d, command);
}

int dd_prompt(doorlink *d, char *buf, int a, int b)
{
	settext(d, buf);
	int r = tworequest(d, 3, a, b);
	dd_gettext(&d->msg, buf);
	return r;
}

int dd_hotkey(doorlink *d, int n)
{
	d->msg.data1 = n;
	return askdata1(d, 4);
}

int dd_typefile(doorlink *d, const char *text, int n)
{
	return textnrequest(d, 5, text, n);
}

int dd_flagsingle(doorlink *d, const char *text, int n)
{
	return textnrequest(d, 6, text, n);
}

int dd_findusername(doorlink *d, const char *text)
{
	return textrequest(d, 7, text);
}

int dd_system(doorlink *d, const char *text, int n)
{
	textnrequest(d, 8, text, n);
	return 1;
}

int dd_docmd(doorlink *d, const char *text)
{
	textrequest(d, 9, text);
	return 1;
}

int dd_writelog(doorlink *d, const char *text)
{
	textrequest(d, 10, text);
	return 1;
}

int dd_pause(doorlink *d)
{
	return exchange(d, 12);
}

int dd_joinconf(doorlink *d, int a, int b)
{
	return tworequest(d, 13, a, b);
}

int dd_isfreedl(doorlink *d, const char *text)
{
	return textrequest(d, 14, text);
}

int dd_flagfile(doorlink *d, const char *text, int n)
{
	return textnrequest(d, 15, text, n);
}

void dd_getlprs(doorlink *d, dd_pair *p)
{
	exchange(d, 16);
	p->first = (uint16_t)d->msg.data1;
	p->second = (uint16_t)d->msg.data2;
}

int dd_setlprs(doorlink *d, const dd_pair *p)
{
	d->msg.data1 = p->first;
	d->msg.data2 = p->second;
	return exchange(d, 17);
}

int dd_isconfaccess(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, 18);
}

int dd_isanybasestagged(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, 19);
}

int dd_isconftagged(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, 20);
}

int dd_isbasetagged(doorlink *d, int a, int b)
{
	return tworequest(d, 21, a, b);
}

void dd_getmprs(doorlink *d, dd_pair *p)
{
	exchange(d, 22);
	p->first = (uint16_t)d->msg.data2;
	p->second = (uint16_t)d->msg.data1;
}

int dd_setmprs(doorlink *d, const dd_pair *p)
{
	d->msg.data1 = p->second;
	d->msg.data2 = p->first;
	return exchange(d, 23);
}

int dd_changemsgbase(doorlink *d, int a, int b)
{
	return tworequest(d, 24, a, b);
}

int dd_sendfiles(doorlink *d, const char *text)
{
	settext(d, text);
	return exchange(d, 25);
}

int dd_getfiles(doorlink *d, const char *text)
{
	settext(d, text);
	return exchange(d, 26);
}

int dd_fileattach(doorlink *d)
{
	exchange(d, 27);
	return 1;
}

int dd_unflagfile(doorlink *d, const char *text)
{
	return textrequest(d, 28, text);
}

int dd_findfilestolist(doorlink *d, const char *text1, const char *text2)
{
	// The first text has 50 bytes before the second; the host takes 48
	// characters.
	if (strlen(text1) > 48)
		return 0;
	dd_puttext(d->msg.str, 49, text1);
	dd_puttext(d->msg.str + 50, DD_STRSIZE - 50, text2);
	return askdata1(d, 29);
}

int dd_isfiletagged(doorlink *d, const char *text)
{
	return textrequest(d, 30, text);
}

int dd_dumpfilestofile(doorlink *d, const char *text)
{
	return textrequest(d, 31, text);
}

int dd_setstrval(doorlink *d, const char *text, int code)
{
	d->msg.data1 = 1;
	settext(d, text);
	return exchange(d, code);
}

int dd_getintval(doorlink *d, int code)
{
	d->msg.data1 = 0;
	return askdata1(d, code);
}

int dd_setintval(doorlink *d, int code, int value)
{
	d->msg.data1 = 1;
	d->msg.data2 = value;
	return exchange(d, code);
}

int64_t dd_getlintval(doorlink *d, int code)
{
	d->msg.data1 = 0;
	exchange(d, code);
	return d->msg.ldata;
}

int dd_setlintval(doorlink *d, int code, int64_t value)
{
	d->msg.data1 = 1;
	d->msg.ldata = value;
	return exchange(d, code);
}
