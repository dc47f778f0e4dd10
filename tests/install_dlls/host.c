/*
 * Prints the value that dependent_value returns through the imported DLL chain.
 */
#include <stdio.h>

__declspec(dllimport) int dependent_value(void);

int main(void) {
    printf("dependent_value: %d\n", dependent_value());
    return 0;
}
