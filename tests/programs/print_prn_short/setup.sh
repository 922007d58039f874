# The printer line: a fifo whose pipe holds one page, held open by a process
# that never reads it (and ends by itself); a file of lines longer than the
# page. The run starts once the pipe has its size.
mkfifo lp0
python3 -c "open('big.txt', 'w').write(('x' * 9000 + '\n') * 3)"
python3 -c "
import fcntl, os, time
fd = os.open('lp0', os.O_RDWR)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
open('ready', 'w').close()
time.sleep(30)
" >/dev/null 2>&1 &
echo $! > holder.pid
for i in $(seq 100); do [ -e ready ] && break; sleep 0.1; done
