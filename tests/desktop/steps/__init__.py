"""The desktop walkthrough's steps, one module per part; walkthrough.py joins them into one TestCase."""
