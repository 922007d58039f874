# The read-only file (git keeps no such mode).
chmod 444 readonly.txt
