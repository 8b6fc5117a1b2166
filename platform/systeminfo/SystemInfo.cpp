// systeminfo: a short system report in the layout the main program reads, one
// "Key:  value" line each; "OS Version" carries the running kernel's release.
#include <sys/utsname.h>

#include <cstdio>

int main() {
    utsname u{};
    if (uname(&u) != 0) {
        std::perror("systeminfo: uname");
        return 1;
    }
    std::printf("\r\nHost Name:                 %s\r\n", u.nodename);
    std::printf("OS Name:                   %s\r\n", u.sysname);
    std::printf("OS Version:                %s\r\n", u.release);
    std::printf("System Type:               %s\r\n", u.machine);
    return 0;
}
