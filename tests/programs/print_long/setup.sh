# More lines than a headless run's polls without a wait may number.
python3 -c "open('long.txt', 'w').write(''.join('line %d\n' % i for i in range(1, 30001)))"
