# Texts from outside: the checks of port and host texts, and the IPv4 target.
perchkit_fuzz(sockutil_text_fuzz SOURCES sockutil_text_fuzz.cpp)
perchkit_fuzz(ip4_target_fuzz SOURCES ip4_target_fuzz.cpp ../../net/ip4socket.cpp
              ../../report/report.cpp LINK_OPTIONS -Wl,--wrap=sendto)
