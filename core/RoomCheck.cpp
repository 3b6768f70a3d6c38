// Links one room of the core with the rooms it may use and nothing else
// (core/CMakeLists.txt); it is never run.
int main() { return 0; }
