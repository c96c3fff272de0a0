/* The floor of the start-up timings: a C program that starts and exits at once. */
int main(void) { return 0; }
