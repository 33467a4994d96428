/*
 * Reads a sample program's switches and console answers, and spins away processor time on request.
 * The input functions report the end of the input by returning 0, so loops built on them can stop.
 * scan_word leaves the white space after a word unread, so a scan_line right after it gets the
 * rest of that line.
 */
#include "samples/common/sample_input.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int iAuto = 0;

static void printUsage(FILE *out, const char *program, const char *names)
{
    fprintf(out,
            "usage: %s [/ap]\n"
            "  /ap        run unattended: one transaction of a second of processor time\n"
            "             under the names %s\n"
            "  (nothing)  ask for the names and wait for \"start\"; then each word typed ends\n"
            "             the running transaction and starts the next, until \"end\"\n"
            "  --help     this text\n",
            program, names);
}

void ParseParameters(int argc, char *argv[], const char *program, const char *names)
{
    int i;
    /* Cleared first, so a second call does not keep the result of an earlier one. */
    iAuto = 0;
    for (i = 1; i < argc; ++i) {
        if (argv[i] == NULL) {
            continue;
        }
        if (strcmp(argv[i], SWITCH_RUN_AUTOPILOT) == 0) {
            iAuto = 1;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printUsage(stdout, program, names);
            exit(0);
        }
        /* Other words are left alone, as they always were: names are asked for. */
    }
}

int scan_line(char *buffer, size_t size)
{
    size_t length;
    if (buffer == NULL || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (fgets(buffer, (int)size, stdin) == NULL) {
        buffer[0] = '\0';
        return 0;
    }
    length = strlen(buffer);
    /* No newline means that the line was too long or the input ended. With size 5, the line
       abcdefg leaves abcd in the buffer, and the loop drops efg and the newline. */
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[--length] = '\0';
    } else {
        /* The rest of an over-long line is not the next answer. */
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    if (length > 0 && buffer[length - 1] == '\r') {
        buffer[length - 1] = '\0';
    }
    return 1;
}

/* word needs room for SAMPLE_TEXT_MAX + 1 bytes, and the 199 in the format must change along with
   that macro. The next call returns the remainder of a longer word. */
int scan_word(char *word)
{
    word[0] = '\0';
    return scanf("%199s", word) == 1;
}

int waitForStart(void)
{
    char word[SAMPLE_TEXT_MAX + 1];
    for (;;) {
        printf("Type \"start\" to start the transaction\n");
        fflush(stdout);
        if (!scan_word(word)) {
            return 0;
        }
        if (strcmp(word, "start") == 0) {
            return 1;
        }
    }
}

int askForMore(void)
{
    char word[SAMPLE_TEXT_MAX + 1];
    printf("Type a few characters and press ENTER.\n");
    printf("Or type \"end\" and press ENTER, to end the program.\n\n");
    fflush(stdout);
    return scan_word(word) && strcmp(word, "end") != 0;
}

void delay(int seconds)
{
    const clock_t start = clock();
    /* clock gives -1 when processor time is unavailable; there is then nothing to measure. */
    if (start == (clock_t)-1) {
        return;
    }
    for (;;) {
        const clock_t now = clock();
        if (now == (clock_t)-1 || (double)(now - start) / CLOCKS_PER_SEC >= (double)seconds) {
            return;
        }
    }
}
