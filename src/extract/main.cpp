#include "extraction_run.h"

// Arguments are ignored: the tool always works on ./carte.hymnes.
int main() {
    return run_extraction();
}
