# A symbolic link and a fifo the copy must refuse to write through.
echo keep > target.txt
ln -s target.txt link
mkfifo fifo
