// The request catalogue: every numbered request and the value requests.
// Each sets command and the fields it lists, exchanges, and takes its
// result from the answer.

#include <string.h>

#include "catalogue.h"
#include "internal.h"

// Fields have to be set before this call, as the answer replaces the record. The code is cut to 16
// bits, and the result is writedm's own: DD_MSGSIZE when answered, 0 when the host closes.
static int exchange(doorlink *d, int command)
{
	d->msg.command = (uint16_t)command;
	return writedm(d);
}

// A request whose result is the answer's data1.
static int askdata1(doorlink *d, int command)
{
	// The exchange's result is dropped: if the host closes, data1 still holds what the request put
	// there, or else the last answer's value, and that is returned.
	exchange(d, command);
	return d->msg.data1;
}

static void settext(doorlink *d, const char *text)
{
	// Text past 299 characters is cut; bytes after the terminator keep what the last answer left.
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
	int r = tworequest(d, DD_PROMPT, a, b);
	// buf is both question and answer, so it needs room for the record's whole text. Unanswered,
	// str still holds the question and buf gets that back.
	dd_gettext(&d->msg, buf);
	return r;
}

int dd_hotkey(doorlink *d, int n)
{
	d->msg.data1 = n;
	return askdata1(d, DD_HOTKEY);
}

int dd_typefile(doorlink *d, const char *text, int n)
{
	return textnrequest(d, DD_TYPEFILE, text, n);
}

int dd_flagsingle(doorlink *d, const char *text, int n)
{
	return textnrequest(d, DD_FLAGSINGLE, text, n);
}

int dd_findusername(doorlink *d, const char *text)
{
	return textrequest(d, DD_FINDUSERNAME, text);
}

int dd_system(doorlink *d, const char *text, int n)
{
	// The host's data1 is ignored: the result is 1 even when the link has closed.
	textnrequest(d, DD_SYSTEM, text, n);
	return 1;
}

int dd_docmd(doorlink *d, const char *text)
{
	textrequest(d, DD_DOCMD, text);
	return 1;
}

int dd_writelog(doorlink *d, const char *text)
{
	textrequest(d, DD_WRITELOG, text);
	return 1;
}

int dd_pause(doorlink *d)
{
	return exchange(d, DD_PAUSE);
}

int dd_joinconf(doorlink *d, int a, int b)
{
	return tworequest(d, DD_JOINCONF, a, b);
}

int dd_isfreedl(doorlink *d, const char *text)
{
	return textrequest(d, DD_ISFREEDL, text);
}

int dd_flagfile(doorlink *d, const char *text, int n)
{
	return textnrequest(d, DD_FLAGFILE, text, n);
}

void dd_getlprs(doorlink *d, dd_pair *p)
{
	exchange(d, DD_GETLPRS);
	// Only the low 16 bits are kept: 65537 becomes 1 and -1 becomes 65535.
	p->first = (uint16_t)d->msg.data1;
	p->second = (uint16_t)d->msg.data2;
}

int dd_setlprs(doorlink *d, const dd_pair *p)
{
	d->msg.data1 = p->first;
	d->msg.data2 = p->second;
	return exchange(d, DD_SETLPRS);
}

int dd_isconfaccess(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, DD_ISCONFACCESS);
}

int dd_isanybasestagged(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, DD_ISANYBASESTAGGED);
}

int dd_isconftagged(doorlink *d, int a)
{
	d->msg.data1 = a;
	return askdata1(d, DD_ISCONFTAGGED);
}

int dd_isbasetagged(doorlink *d, int a, int b)
{
	return tworequest(d, DD_ISBASETAGGED, a, b);
}

void dd_getmprs(doorlink *d, dd_pair *p)
{
	exchange(d, DD_GETMPRS);
	// The halves cross over here, unlike in dd_getlprs. dd_setmprs has to cross them the same way:
	// {1, 2} is sent as data1 2, data2 1.
	p->first = (uint16_t)d->msg.data2;
	p->second = (uint16_t)d->msg.data1;
}

int dd_setmprs(doorlink *d, const dd_pair *p)
{
	d->msg.data1 = p->second;
	d->msg.data2 = p->first;
	return exchange(d, DD_SETMPRS);
}

int dd_changemsgbase(doorlink *d, int a, int b)
{
	return tworequest(d, DD_CHANGEMSGBASE, a, b);
}

int dd_sendfiles(doorlink *d, const char *text)
{
	settext(d, text);
	return exchange(d, DD_SENDFILES);
}

int dd_getfiles(doorlink *d, const char *text)
{
	settext(d, text);
	return exchange(d, DD_GETFILES);
}

int dd_fileattach(doorlink *d)
{
	exchange(d, DD_FILEATTACH);
	return 1;
}

int dd_unflagfile(doorlink *d, const char *text)
{
	return textrequest(d, DD_UNFLAGFILE, text);
}

int dd_findfilestolist(doorlink *d, const char *text1, const char *text2)
{
	// Checked before the record is touched, so a refusal sends and changes nothing. 48 characters
	// pass, 49 do not.
	if (strlen(text1) > DD_FINDMAX)
		return 0;
	dd_puttext(d->msg.str, DD_FINDMAX + 1, text1);
	// The second text shares str from byte 50, which leaves it 249 characters and a terminator.
	dd_puttext(d->msg.str + dd_str2at, DD_STRSIZE - dd_str2at, text2);
	return askdata1(d, DD_FINDFILESTOLIST);
}

int dd_isfiletagged(doorlink *d, const char *text)
{
	return textrequest(d, DD_ISFILETAGGED, text);
}

int dd_dumpfilestofile(doorlink *d, const char *text)
{
	return textrequest(d, DD_DUMPFILESTOFILE, text);
}

int dd_setstrval(doorlink *d, const char *text, int code)
{
	// data1 gives the direction: 1 sets the value, 0 reads it.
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
	// ldata is not cleared, so an unanswered read returns the previous answer's.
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
