/* Returns ten times the value it imports from another DLL. */
__declspec(dllimport) int first_value(void);

int core_value(void) { return 10 * first_value(); }
