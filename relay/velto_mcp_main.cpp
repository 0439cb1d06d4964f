// The assistant relay program.
int main() { return 0; }
