"Smith, John","12 Main St, Apt 4",42
"Short"
plain,unquoted value ,7
"a ""quoted"" word","x",1
