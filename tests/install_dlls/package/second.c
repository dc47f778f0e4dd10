/* Exports the constant 2, the last link of the import chain. */
__declspec(dllexport) int second_value(void) { return 2; }
