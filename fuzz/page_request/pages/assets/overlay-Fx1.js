import "./event-Fx1.js";
