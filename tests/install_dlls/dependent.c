/* Exports dependent_value, which returns core_value's result unchanged to its callers. */
int core_value(void);

__declspec(dllexport) int dependent_value(void) { return core_value(); }
