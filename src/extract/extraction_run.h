// The extraction run: unpacks ./carte.hymnes into one ".mid" file per entry.
#ifndef HYMNES_EXTRACTION_RUN_H
#define HYMNES_EXTRACTION_RUN_H

// Runs the whole extraction in the current working directory and returns the exit status,
// which is 0 whatever happened: every outcome is told on standard output instead.
int run_extraction();

#endif
