// The one-line refusals of the command-line parsers, on stderr. An option or
// value comes from the user's command line, or from a script that builds
// one out of file names, so its control characters are shown escaped
// ("\x1b") rather than sent to the terminal, where they could rewrite the
// line or set the window's title.
#ifndef ZENDRAL_CLI_CLI_ERROR_H
#define ZENDRAL_CLI_CLI_ERROR_H

// Formats the message and writes it to stderr in one piece, every control
// character but the final line feed as \xHH.
void cli_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
