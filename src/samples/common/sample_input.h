/* What both sample programs share: the unattended switch, line and word
   input from the console, and a delay of processor time. */
#ifndef SAMPLE_INPUT_H
#define SAMPLE_INPUT_H

#include <stddef.h>

#define SWITCH_RUN_AUTOPILOT "/ap"
/* Names and words hold at most this many characters. */
#define SAMPLE_TEXT_MAX 199

/* 1 when the program runs unattended. */
extern int iAuto;

/* "/ap" sets iAuto; --help (-h) prints the usage and exits 0; other
   words are ignored. */
void ParseParameters(int argc, char *argv[], const char *program, const char *names);
/* One line of at most size - 1 characters, without its newline; 0 at the
   end of the input (the buffer is then empty). */
int scan_line(char *buffer, size_t size);
/* One word of at most SAMPLE_TEXT_MAX characters; 0 at the end of the input. */
int scan_word(char *word);
/* Prompts for "start" and reads words until it comes; 0 when the input
   ended first. */
int waitForStart(void);
/* Asks whether to run one more transaction: 0 for "end" or the end of the
   input, 1 for any other word. */
int askForMore(void);
/* Busy-waits until the program has used this much more processor time. */
void delay(int seconds);

#endif
