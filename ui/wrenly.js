// Wrenly's page: the modules in js/ (main.js starts it all).
import './js/main.js';
