// The least a process can cost: started with the C library, ended at once.
int main(void) {
    return 0;
}
