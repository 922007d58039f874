# A printer line that is there but never reads (a fifo held open by a process
# that ends by itself), and a file of long lines that overfills it.
mkfifo lp0
python3 -c "open('big.txt', 'w').write(('x' * 9000 + '\n') * 9)"
sleep 30 <>lp0 >/dev/null 2>&1 &
echo $! > holder.pid
