/* Exports one plus the value it imports from the second DLL. */
__declspec(dllimport) int second_value(void);

__declspec(dllexport) int first_value(void) { return 1 + second_value(); }
