// kvclean: clears the door's marker and work files.
int main() { return 0; }
